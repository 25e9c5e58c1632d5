/* ZORP 2.2, the placeholder game the installer carries: guess the number
 * ZORP is thinking of, then press Enter to leave. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Reads a line; false at the end of the input. */
static int read_line(char* line, int size) {
    if (!fgets(line, size, stdin)) return 0;
    line[strcspn(line, "\r\n")] = '\0';
    return 1;
}

int main(void) {
    char line[64];
    int secret, tries = 0;

    srand((unsigned)time(NULL));
    secret = rand() % 100 + 1;

    puts("Welcome to ZORP 2.2!");
    puts("ZORP is thinking of a number from 1 to 100. Can you guess it?");
    for (;;) {
        char* end;
        long guess;

        fputs("Your guess (empty line to give up): ", stdout);
        fflush(stdout);
        if (!read_line(line, sizeof line) || line[0] == '\0') {
            printf("ZORP was thinking of %d.\n", secret);
            break;
        }
        guess = strtol(line, &end, 10);
        if (*end != '\0' || guess < 1 || guess > 100) {
            puts("ZORP only understands whole numbers from 1 to 100.");
            continue;
        }
        ++tries;
        if (guess < secret) {
            puts("Higher!");
        } else if (guess > secret) {
            puts("Lower!");
        } else {
            printf("ZORP is impressed: %d in %d %s.\n", secret, tries, tries == 1 ? "try" : "tries");
            break;
        }
    }

    fputs("Press Enter to leave ZORP.", stdout);
    fflush(stdout);
    read_line(line, sizeof line);
    return 0;
}
