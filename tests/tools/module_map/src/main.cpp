#include "app/command_table.hpp"
#include "shell/shell.hpp"
#include "store/db_pool.hpp"
