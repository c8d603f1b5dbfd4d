local ok, e = pcall(load, "\27Lua", "x", "b")
t = tostring(ok) .. e
setmetatable({}, {__index = function() error("deep") end})
