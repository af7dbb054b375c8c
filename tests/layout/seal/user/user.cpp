// Reaches past the sealed folder's public header.
#include "sealed/inside.h"
