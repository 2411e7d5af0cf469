#include "ai/ai_client.h"
