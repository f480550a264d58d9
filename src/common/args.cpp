/*
 * Defines the one settings record, starting from its member defaults.
 */
#include "common/args.h"

Args args;
