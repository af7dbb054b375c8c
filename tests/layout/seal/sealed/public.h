#pragma once
#include "sealed/inside.h"
