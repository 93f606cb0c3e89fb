// qzone-album: the command-line front end on the download core.
#include "cli/program.h"

int main(int argc, char** argv) {
    return cli::run(argc, argv);
}
