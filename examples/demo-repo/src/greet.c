/*
 * Prints "hello, " then the given name and a newline to standard output.
 */
#include <stdio.h>

#include "greet.h"

void greet(const char *name) { printf("hello, %s\n", name); }
