// Program entry of the writer.
#include "server/ServerConfig.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::cout << "jxdwriter " << server::ProgramVersionText() << std::endl;
    return 0;
}
