1
red
