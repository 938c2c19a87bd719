/* A runtime's stand-in: takes any arguments, as a Java runtime given a program does, and waits
   until it is ended. */
#include <unistd.h>

int main(void) {
    for (;;) pause();
}
