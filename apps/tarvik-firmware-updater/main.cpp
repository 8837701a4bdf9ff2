/*
 * Process entry point: hands argc and argv to updater_entry and returns its exit code.
 */
#include "updater/run.hpp"

int main(int argc, char** argv) {
  return updater::updater_entry(argc, argv);
}
