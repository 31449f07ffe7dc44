#include <sys/prctl.h>

#include <vorn_ui/launch.h>

#include "shell/app_launch.h"

int main(int argc, char** argv)
{
    // Passwords typed into this process live in its memory. Not dumpable: no core file is written on
    // a crash, and other processes of the same user cannot attach to it or read its memory.
    static_cast<void>(prctl(PR_SET_DUMPABLE, 0, 0, 0, 0));
    vorn_ui::launch::run_or_exit(db_client::app_descriptor(), argc, argv);
}
