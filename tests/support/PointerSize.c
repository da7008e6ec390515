/* Prints the width of the programs this build makes, when Wine runs them. */
#include <stdio.h>

int main(void) {
    printf("programs of %u bits run here\n", (unsigned)(sizeof(void*) * 8));
    return 0;
}
