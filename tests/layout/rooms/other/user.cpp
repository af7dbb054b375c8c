// Includes from outside the folder are no edges between its rooms.
#include "task/loop.h"
#include "task/state/record.h"
