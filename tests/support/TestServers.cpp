#include "TestServers.h"
