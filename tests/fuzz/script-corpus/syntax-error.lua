if a > then
  out = 1
end
