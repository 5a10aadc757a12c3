# Host start-up range: the executable's entry and the ends of a run that the host run reports.
# _start sets up the stack, opens the pad (FlPadOpen) and runs StRunAll: every range's demonstration in one boot, each
# checked against its expected answers, then 120 vertical blanks (two seconds of guest time, so
# that the frame step runs). It leaves through the Exit system call with StRunAll's answer. The
# St* functions after it are alternative entries (the tests patch the ELF entry) for the other
# ends: an exit code the process does not take over, a trap, a loop that never ends, a load
# outside guest memory, and frames that never end.

#include "title.inc"

        CODE_SECTION start

# In an expected log: a word that any word matches, for what the title cannot know (addresses
# that the IOP side chooses, timer 0's count once real time has moved it on).
        .set    ANY, 0xFFFFFFFF

FUNCTION _start, 0x00
        lui     $sp, 0x0200
        lui     $t0, 0x0043             # the game's data as loaded: the word at 0x00428138 names
        lui     $t1, 0x0044             # its button label table (0x00441080), before the first
        ori     $t1, $t1, 0x1080        # pad frame evaluates the prompts
        sw      $t1, -0x7EC8($t0)
        jal     FlPadOpen               # the pad, before anything else, as games do
        addiu   $sp, $sp, -16
        jal     StRunAll
        nop
        move    $a0, $v0
        SYS     4
1:      b       1b
        nop
END _start

FUNCTION StExitFive, 0x40
        li      $a0, 5
        li      $v1, 4
        syscall
1:      b       1b
        nop
END StExitFive

FUNCTION StTrap, 0x80
        teq     $zero, $zero
        jr      $ra
        nop
END StTrap

FUNCTION StSpin, 0xC0
1:      b       1b
        nop
END StSpin

FUNCTION StFault, 0x100
        lui     $t0, 0x0A00
        lw      $v0, 0($t0)
        jr      $ra
        nop
END StFault

# Waits for a0 vertical blanks the way a game does: an INTC handler on the start of the blank
# (cause 2) signals a semaphore on which this thread waits, so the guest sleeps between blanks.
FUNCTION StWaitBlanks, 0x140
        addiu   $sp, $sp, -48
        sw      $ra, 0($sp)
        sw      $s0, 4($sp)
        sw      $s1, 8($sp)
        move    $s1, $a0
        li      $t0, 1
        sw      $t0, 20($sp)            # the semaphore's max count
        sw      $zero, 24($sp)          # and its initial count
        addiu   $a0, $sp, 16
        li      $v1, 64                 # CreateSema
        syscall
        move    $s0, $v0
        li      $a0, 2
        lui     $a1, %hi(StBlankHandler)
        addiu   $a1, $a1, %lo(StBlankHandler)
        move    $a2, $zero
        move    $a3, $s0                # the handler's argument: the semaphore
        li      $v1, 16                 # AddIntcHandler
        syscall
        sw      $v0, 12($sp)
        li      $a0, 2
        li      $v1, 20                 # _EnableIntc
        syscall
2:      beq     $s1, $zero, 3f
        nop
        move    $a0, $s0
        li      $v1, 68                 # WaitSema
        syscall
        b       2b
        addiu   $s1, $s1, -1
3:      li      $a0, 2
        li      $v1, 21                 # _DisableIntc
        syscall
        li      $a0, 2
        lw      $a1, 12($sp)
        li      $v1, 17                 # RemoveIntcHandler
        syscall
        move    $a0, $s0
        li      $v1, 65                 # DeleteSema
        syscall
        lw      $ra, 0($sp)
        lw      $s0, 4($sp)
        lw      $s1, 8($sp)
        jr      $ra
        addiu   $sp, $sp, 48
END StWaitBlanks

# The INTC handler of StWaitBlanks: a1 is its argument, the semaphore.
FUNCTION StBlankHandler, 0x200
        move    $a0, $a1
        li      $v1, -67                # iSignalSema
        syscall
        jr      $ra
        nop
END StBlankHandler

# Frames for ever: blanks pass until the run is stopped from outside (--until-frame, --timeout).
FUNCTION StFrames, 0x240
        lui     $sp, 0x0200
        addiu   $sp, $sp, -16
        jal     StWaitBlanks
        li      $a0, -1
1:      b       1b
        nop
END StFrames

# v0 = 0 when the log at a0 (count at +0, words from +0x100) holds the expected log at a1 (count,
# then the words), else 1.
FUNCTION StCheckLog, 0x280
        lw      $t0, 0($a0)
        lw      $t1, 0($a1)             # words left to compare
        bne     $t0, $t1, 3f
        addiu   $a0, $a0, 0x100
        li      $t4, ANY
1:      beq     $t1, $zero, 2f
        addiu   $a1, $a1, 4
        lw      $t2, 0($a0)
        lw      $t3, 0($a1)
        addiu   $a0, $a0, 4
        beq     $t3, $t4, 1b
        addiu   $t1, $t1, -1
        beq     $t2, $t3, 1b
        nop
3:      jr      $ra
        li      $v0, 1
2:      jr      $ra
        move    $v0, $zero
END StCheckLog

# v0 = 0 when the log at a0 holds one of the a2 expected logs from a1 (0x80 bytes apart), else 1.
FUNCTION StCheckLogs, 0x300
        addiu   $sp, $sp, -32
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        sd      $s1, 16($sp)
        sd      $s2, 24($sp)
        move    $s0, $a0
        move    $s1, $a1
        move    $s2, $a2
1:      move    $a0, $s0
        jal     StCheckLog
        move    $a1, $s1
        beq     $v0, $zero, 2f
        addiu   $s2, $s2, -1
        bgtz    $s2, 1b
        addiu   $s1, $s1, 0x80
2:      ld      $s2, 24($sp)
        ld      $s1, 16($sp)
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 32
END StCheckLogs

# Runs the ranges' demonstrations in turn and answers GcMain's answer (246) with a bit set for each
# range whose answers differ from every expected one: 0x100 the kernel's log, 0x200 the
# arithmetic results, 0x400 the SIF log, 0x800 the IOP services' log, 0x1000 sceGsSyncPath not
# answered by the host, 0x2000 the DMA range's registers or VU1 result, 0x4000 the IPU range's
# outputs or channel ends, 0x8000 the sound range's log, 0x10000 the movie range's pictures or
# private data, 0x20000 the GS range's read-back of its frame, 0x80000 the frame loop's checks.
# Then 120 blanks pass, and the game range runs (0x40000 its checks).
FUNCTION StRunAll, 0x380
        addiu   $sp, $sp, -32
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        sd      $s1, 16($sp)
        jal     GcMain
        nop
        move    $s0, $v0
        # The kernel range: threads, semaphores, an alarm and timer 0's interrupt, in its log.
        lui     $t0, 0x0019
        jal     KnDemo
        sw      $zero, 0($t0)
        lui     $a0, 0x0019
        lui     $a1, %hi(StKernelLogs)
        addiu   $a1, $a1, %lo(StKernelLogs)
        jal     StCheckLogs
        li      $a2, 4
        sll     $v0, $v0, 8
        or      $s0, $s0, $v0
        # The arithmetic range: packed bytes, VU0 and the FPU, their results kept as a log.
        lui     $s1, %hi(StResults)
        addiu   $s1, $s1, %lo(StResults)
        lui     $t0, %hi(StArithInputs)
        lq      $a0, %lo(StArithInputs)($t0)
        jal     ArPackedBytes
        lq      $a1, %lo(StArithInputs + 0x10)($t0)
        sq      $v0, 0x100($s1)
        sq      $v1, 0x110($s1)
        lui     $t0, %hi(StArithInputs)
        lq      $a0, %lo(StArithInputs + 0x20)($t0)
        jal     ArVu0Demo
        lq      $a1, %lo(StArithInputs + 0x30)($t0)
        sq      $v0, 0x120($s1)
        sw      $v1, 0x130($s1)
        lui     $a0, 0x3F80             # 1 / 0 saturates
        jal     ArFpuDemo
        move    $a1, $zero
        sw      $v0, 0x134($s1)
        lui     $a0, 0x3F80             # 1 / 3, each step rounded toward zero
        jal     ArFpuDemo
        lui     $a1, 0x4040
        sw      $v0, 0x138($s1)
        li      $t0, 15
        sw      $t0, 0($s1)
        move    $a0, $s1
        lui     $a1, %hi(StArithLog)
        addiu   $a1, $a1, %lo(StArithLog)
        jal     StCheckLogs
        li      $a2, 1
        sll     $v0, $v0, 9
        or      $s0, $s0, $v0
        # The title's IOP module, loaded through the IOP services (their log starts here).
        lui     $t0, 0x001F
        jal     SvLoadModule
        sw      $zero, 0($t0)
        # The SIF range, in its log.
        lui     $t0, 0x001C
        jal     SfDemo
        sw      $zero, 0($t0)
        lui     $a0, 0x001C
        lui     $a1, %hi(StSifLogs)
        addiu   $a1, $a1, %lo(StSifLogs)
        jal     StCheckLogs
        li      $a2, 2
        sll     $v0, $v0, 10
        or      $s0, $s0, $v0
        # sceGsSyncPath, which the host answers with 0.
        jal     sceGsSyncPath
        nop
        or      $s0, $s0, $v0
        # The GS range: packets through the GIF channel, the displayed buffer, its read-back.
        jal     GsDemo
        nop
        # The PC effects range: a painted sprite, then an effect asked for over part of it.
        jal     FxDemo
        or      $s0, $s0, $v0
        # The DMA range: a VIF1 chain carrying the VIF range's stream to VU1.
        jal     DmDemo
        nop
        or      $s0, $s0, $v0
        # The IPU range: CSC and BDEC through both IPU channels.
        jal     IpDemo
        nop
        or      $s0, $s0, $v0
        # The IOP services range, in its log.
        jal     SvDemo
        nop
        lui     $a0, 0x001F
        lui     $a1, %hi(SvLogs)
        addiu   $a1, $a1, %lo(SvLogs)
        jal     StCheckLogs
        li      $a2, 3
        sll     $v0, $v0, 11
        or      $s0, $s0, $v0
        # The movie range: a PSS movie through the sceMpeg routines, one picture a frame.
        jal     MvDemo
        nop
        or      $s0, $s0, $v0
        # The sound range, in its log.
        jal     SoDemo
        nop
        lui     $a0, 0x001F
        ori     $a0, $a0, 0x8000
        lui     $a1, %hi(SoLogs)
        addiu   $a1, $a1, %lo(SoLogs)
        jal     StCheckLogs
        li      $a2, 2
        sll     $v0, $v0, 15
        or      $s0, $s0, $v0
        # The frame loop: three seconds of a game's frames.
        jal     FlDemo
        nop
        or      $s0, $s0, $v0
        # Two seconds of frames.
        jal     StWaitBlanks
        li      $a0, 120
        # The game range, at the game's own addresses.
        jal     GmMain
        nop
        or      $s0, $s0, $v0
        move    $v0, $s0
        ld      $s1, 16($sp)
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 32
END StRunAll

# Frames drawn anew for ever (the tests patch the entry to it): the frame cleared, then the GS and
# PC effects ranges' packets, and the same again after each vertical blank (one semaphore that
# StBlankHandler signals), so that every frame shows the first frame's picture. Never returns.
FUNCTION StHold, 0x680
        lui     $sp, 0x0200
        addiu   $sp, $sp, -32
        li      $t0, 1
        sw      $t0, 20($sp)            # the semaphore's max count
        sw      $zero, 24($sp)          # and its initial count
        addiu   $a0, $sp, 16
        li      $v1, 64                 # CreateSema
        syscall
        move    $s0, $v0
        li      $a0, 2
        lui     $a1, %hi(StBlankHandler)
        addiu   $a1, $a1, %lo(StBlankHandler)
        move    $a2, $zero
        move    $a3, $s0                # the handler's argument: the semaphore
        li      $v1, 16                 # AddIntcHandler
        syscall
        li      $a0, 2
        li      $v1, 20                 # _EnableIntc
        syscall
1:      lui     $t0, 0x1000             # the GIF channel: D2_CHCR, D2_MADR, D2_QWC
        ori     $t0, $t0, 0xA000
        lui     $t1, %hi(StHoldClear)
        addiu   $t1, $t1, %lo(StHoldClear)
        sw      $t1, 0x10($t0)
        li      $t1, 11
        sw      $t1, 0x20($t0)
        li      $t1, 0x101              # from memory, normal mode, STR
        sw      $t1, 0($t0)
        li      $t2, 10000
2:      lw      $t1, 0($t0)
        andi    $t1, $t1, 0x100
        beq     $t1, $zero, 3f
        addiu   $t2, $t2, -1
        bne     $t2, $zero, 2b
        nop
3:      jal     GsDemo
        nop
        jal     FxDemo
        nop
        move    $a0, $s0
        li      $v1, 68                 # WaitSema
        syscall
        b       1b
        nop
END StHold

# StHold's clear: the whole 640 x 448 frame at block 0 back to zero, as at power-on, without
# blending, tests or depth writes. A+D: the value, then the register id.
DATA StHoldClear, 0x740
        .dword  0x100000000000800A, 0xE         # A+D, 10 registers, end of packet
        .dword  0x00000000000A0000, 0x4C        # FRAME_1
        .dword  0x0000000100000096, 0x4E        # ZBUF_1, masked
        .dword  0x01BF0000027F0000, 0x40        # SCISSOR_1
        .dword  0x0000000000000000, 0x47        # TEST_1
        .dword  0x0000000000000000, 0x18        # XYOFFSET_1
        .dword  0x0000000000000001, 0x1A        # PRMODECONT
        .dword  0x0000000000000006, 0x00        # PRIM: sprite
        .dword  0x3F80000000000000, 0x01        # RGBAQ: 0, Q 1
        .dword  0x0000000000000000, 0x05        # XYZ2 (0, 0)
        .dword  0x000000001C002800, 0x05        # XYZ2 (640, 448)
END StHoldClear

# The expected logs: count, then the words, each 0x80 bytes after the one before.
#
# The kernel's, in the four orders its rules allow: each of the alarm (0x77) and timer 0's
# interrupt (0x99) signals main, which logs 0x11 after the first signal and 0x12 after the
# second. In virtual time, as on the console, the alarm comes first and main runs before the
# timer's interrupt (the first order); in real time a busy host can delay main, or the alarm
# behind the timer, which was started first. Timer 0's count, after the 0x12, is 575 in virtual
# time; in real time it runs on from the compare match before main reads it.
DATA StKernelLogs, 0x800
        .word   13
        .word   0x10, 3, 1, 2, 0x77, 0x11, 0x99, 0x12, ANY, 0x20, 0x13, 0x21, 0x14
        .balign 0x80
        .word   13
        .word   0x10, 3, 1, 2, 0x77, 0x99, 0x11, 0x12, ANY, 0x20, 0x13, 0x21, 0x14
        .balign 0x80
        .word   13
        .word   0x10, 3, 1, 2, 0x99, 0x77, 0x11, 0x12, ANY, 0x20, 0x13, 0x21, 0x14
        .balign 0x80
        .word   13
        .word   0x10, 3, 1, 2, 0x99, 0x11, 0x77, 0x12, ANY, 0x20, 0x13, 0x21, 0x14
END StKernelLogs

# Packed bytes' sum and difference, VU0's VF4 and VI1, then -FLT_MAX and -(1/3 + sqrt(1/3)).
DATA StArithLog, 0xA00
        .word   15
        .word   0, 0, 3, 0x03000000, 0xFE, 0, 0xFF, 0xFF000000
        .float  1.125, 9.0, 6.75, 27.0
        .word   0, 0xFF7FFFFF, 0xBF69228E
END StArithLog

# The SIF log where the link answered the calls with zeros for a server nobody runs, then where
# the title's server answered them.
DATA StSifLogs, 0xA80
        .word   17
        .word   0x80000008, 0x80000009, ANY, 0xB1
        .word   0x80000008, 0x8000000A, ANY, 0xC1, 0, 0, 0, 0
        .word   0x80000008, 0x8000000A, ANY, 0xC2, 0
        .balign 0x80
        .word   19
        .word   0x80000008, 0x80000009, ANY, 0xB1
        .word   0x80000008, 0x8000000A, ANY, 0xC1, 0x111, 0x122, 0x133, 0
        .word   0x12, 0xE0, 0x80000008, 0x8000000A, ANY, 0xC2, 0xD0
END StSifLogs

# The arithmetic inputs, 128 bits each: packed bytes' a0 and a1, then VU0's VF1 and VF2.
DATA StArithInputs, 0xB80
        .dword  0x00000000000000FF, 0x0100000000000001
        .dword  0x0000000000000001, 0x0200000000000002
        .float  1.0, 2.0, 3.0, 4.0
        .float  0.5, 2.0, 1.0, 3.0
END StArithInputs

        BSS_SECTION start
# The arithmetic results as a log: count at +0, words from +0x100.
        .globl  StResults
        .type   StResults, @object
StResults:
        .space  0x140
        .size   StResults, . - StResults
