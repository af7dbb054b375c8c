#pragma once
// A lower folder that reaches up: the one include that closes the cycle.
#include "upper/program.h"
