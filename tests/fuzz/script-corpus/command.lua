local word, number = s:match('^%s*(%a+)%s+(%-?%d+%.?%d*)%s*$')
t = word
out = tonumber(number)
g = word == 'set'
