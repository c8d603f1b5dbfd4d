local co = coroutine.wrap(function(x) while true do x = coroutine.yield(x * 2) end end)
out = co(a) + co(n)
i = #tostring(out)
