#pragma once
// The task: the top room of its folder.
#include "task/state/record.h"
