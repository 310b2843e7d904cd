#include <gtk/gtk.h>

#include "app/command_table.hpp"
#include "shell/window_module.hpp"
#include "store/db_pool.hpp"
