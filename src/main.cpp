#include "app/run.h"

int main(int argc, char** argv)
{
    vm::run(argc, argv);
}
