values = values or {}
values[#values + 1] = a
if #values > 4 then table.remove(values, 1) end
local sum = 0
for _, v in ipairs(values) do sum = sum + v end
out = sum / #values
