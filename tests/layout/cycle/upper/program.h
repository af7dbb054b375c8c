#pragma once
#include "lower/record.h"
