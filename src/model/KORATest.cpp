#include "KORATest.h"
