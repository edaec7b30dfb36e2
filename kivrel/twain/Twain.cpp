#include "kivrel/twain/Twain.h"
