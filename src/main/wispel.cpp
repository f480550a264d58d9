/*
 * Passes the command line to wispelMain and returns its status.
 */
#include "main/loop.h"

int main(int argc, char** argv) {
    return wispelMain(argc, argv);
}
