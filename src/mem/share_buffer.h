// The share-buffer service of the platform (libnerk.mempool.so), linked at build time.
#pragma once

#include "nerk_share_buffer.h"
