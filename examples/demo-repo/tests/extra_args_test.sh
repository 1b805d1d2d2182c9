#!/bin/sh
# Arguments after the first are ignored.
[ "$(./greet a b c)" = "hello, a" ]
