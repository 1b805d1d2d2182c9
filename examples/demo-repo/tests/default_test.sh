#!/bin/sh
# Without an argument the program greets the world.
[ "$(./greet)" = "hello, world" ]
