#!/bin/sh
# The first argument is the name greeted.
[ "$(./greet nimb)" = "hello, nimb" ]
