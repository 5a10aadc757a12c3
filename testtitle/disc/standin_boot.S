# Stand-in boot executable: spins at its entry point.
        .set noreorder
        .text
        .globl __start
__start:
        b       __start
        nop
