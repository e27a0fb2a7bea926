// The executor of compiled query code, as the rest of the program includes
// it. Its parts, by role:
//   execution.h       the execution (YxlExecutorV2): what the host sets up
//                     and starts, and what its block executors share;
//   block_executor.h  the block executor: one run of one block, its walks,
//                     deliveries, resolution and steps (how evaluation
//                     works is said at its top);
//   run_tables.h      the tables of one run: result cache, step tracker,
//                     waiter table;
//   watches.h         the watches of the resource fields the runs read;
//   kept.h            the runs kept after they ran for those fields' later
//                     deliveries;
//   budget.h          the bounds of executed code.
#pragma once

#include "llx/exec/block_executor.h"
#include "llx/exec/budget.h"
#include "llx/exec/execution.h"
#include "llx/exec/kept.h"
#include "llx/exec/run_tables.h"
#include "llx/exec/watches.h"
