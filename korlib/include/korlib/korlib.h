// The whole public interface of the device library.
#pragma once

#include "korlib/compensation.h"
#include "korlib/connection.h"
#include "korlib/events.h"
#include "korlib/signal_path.h"
#include "korlib/system_func.h"
#include "korlib/types.h"
#include "korlib/vco.h"
#include "korlib/version.h"
