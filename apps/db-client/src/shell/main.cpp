#include <vorn_ui/launch.h>

#include "shell/app_launch.h"

int main(int argc, char** argv)
{
    vorn_ui::launch::run_or_exit(db_client::app_descriptor(), argc, argv);
}
