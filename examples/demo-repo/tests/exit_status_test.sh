#!/bin/sh
# The program succeeds.
./greet >/dev/null
