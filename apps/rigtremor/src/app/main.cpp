/*
 * Process entry: passes the command line to app_entry and returns its exit code.
 */
#include "app/run.hpp"

int main(int argc, char** argv) {
  return app::app_entry(argc, argv);
}
