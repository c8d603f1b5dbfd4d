local t = {}
for k = 1, 100 do t[k] = string.rep("x", k) .. k end
t2 = table.concat(t, ",")
i = #t2
