#pragma once
// LAN address discovery lives with the service, which the `pair` command also uses.

#include "service/access/lan_address.h"
