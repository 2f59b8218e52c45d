// The OS abstraction library: one header for every module.
#pragma once

#include "os_types.h"
#include "os_fs.h"
#include "os_lib.h"
#include "os_sem.h"
#include "os_thread.h"
#include "os_event.h"
#include "os_net.h"
#include "os_time.h"
#include "os_utils.h"
#include "os_mem.h"
