#pragma once
// A lower room that reaches up to the task: the one include that closes the cycle.
#include "task/loop.h"
