#include "flows.h"

int main() { return run_installer(); }
