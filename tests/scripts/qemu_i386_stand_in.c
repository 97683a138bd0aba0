/* An x86-64 program that names itself as the emulator does: what the
   emulator fetch must accept. */
#include <stdio.h>

int main(void) {
  puts("qemu-i386 version 10.0.0 (stand-in)");
  return 0;
}
