# IOP services range: the host's answers to the game's IOP modules, driven as a game drives them.
# SvLoadModule loads the title's IOP module from the disc through the module loading service (the
# module then serves the SIF range's server); SvDemo runs the table SvSteps: a file read through
# file I/O (its semaphore and result address), a sector read, a file search, a heap block with a
# file loaded into it, a module loaded from IOP memory, the loadfile tag, a search by name, and a
# save written, listed, read back and deleted on the memory card. Each step binds its server and
# calls it through SfTransact (the SIF range's handler and semaphore), then logs the reply's first
# word (and the word at the step's extra address) at 0x001F0100 (count at 0x001F0000).
# The translations in testtitle/services_functions.cpp use the same addresses (0x00170000 + offset).
#
# Data at 0x001F0000: +0x04 the file I/O semaphore, +0x08 the DMA handler id, +0x0C the last
# reply, +0x10 the heap block, +0x14 the SIF log's length, +0x20 semaphore parameters, +0x200 transfer list, +0x300 bind,
# +0x380 call, +0x400 reply, +0x800 file I/O result, +0x900 file data, +0xA00 sector,
# +0x1400 search result, +0x1800 card information, +0x1900 card listing, +0x1A00 card data,
# +0x2000 the request.

#include "title.inc"

        .set    ANY, 0xFFFFFFFF
        .set    B, 0x001F0000

        CODE_SECTION services

# Appends a0 to the log.
FUNCTION SvLog, 0x000
        lui     $t0, 0x001F
        lw      $t1, 0($t0)
        sll     $t2, $t1, 2
        addu    $t2, $t2, $t0
        sw      $a0, 0x100($t2)
        addiu   $t1, $t1, 1
        jr      $ra
        sw      $t1, 0($t0)
END SvLog

# One step at a0 (server id, procedure, request template, its size, patch offset or -1, the word
# patched in, where the reply's first word goes, an extra word to log or 0).
FUNCTION SvStep, 0x040
        addiu   $sp, $sp, -32
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        sd      $s1, 16($sp)
        move    $s0, $a0
        lui     $s1, 0x001F
        # The bind, 36 bytes at +0x300.
        li      $t1, 36
        sw      $t1, 0x300($s1)
        sw      $zero, 0x304($s1)
        lui     $t1, 0x8000
        ori     $t1, $t1, 9
        sw      $t1, 0x308($s1)
        sw      $zero, 0x30C($s1)
        sw      $zero, 0x310($s1)
        sw      $zero, 0x314($s1)
        sw      $zero, 0x318($s1)
        sw      $zero, 0x31C($s1)
        lw      $t1, 0($s0)
        sw      $t1, 0x320($s1)
        ori     $t1, $s1, 0x0300
        sw      $t1, 0x200($s1)
        sw      $zero, 0x204($s1)
        li      $t1, 36
        sw      $t1, 0x208($s1)
        sw      $zero, 0x20C($s1)
        ori     $a0, $s1, 0x0200
        li      $a1, 1
        jal     SfTransact
        li      $a2, 1
        # The request: the template copied to +0x2000, then the patch.
        lw      $t0, 8($s0)
        lw      $t1, 12($s0)
        ori     $t2, $s1, 0x2000
1:      lw      $t3, 0($t0)
        sw      $t3, 0($t2)
        addiu   $t0, $t0, 4
        addiu   $t1, $t1, -4
        bgtz    $t1, 1b
        addiu   $t2, $t2, 4
        lw      $t0, 16($s0)
        bltz    $t0, 2f
        nop
        lw      $t1, 20($s0)
        lw      $t1, 0($t1)
        addu    $t0, $t0, $s1
        sw      $t1, 0x2000($t0)
        # The call, 56 bytes at +0x380, asking for 16 reply bytes at +0x400.
2:      li      $t1, 56
        sw      $t1, 0x380($s1)
        sw      $zero, 0x384($s1)
        lui     $t1, 0x8000
        ori     $t1, $t1, 0xA
        sw      $t1, 0x388($s1)
        sw      $zero, 0x38C($s1)
        sw      $zero, 0x390($s1)
        sw      $zero, 0x394($s1)
        sw      $zero, 0x398($s1)
        sw      $zero, 0x39C($s1)
        lw      $t1, 4($s0)
        sw      $t1, 0x3A0($s1)
        lw      $t1, 12($s0)
        sw      $t1, 0x3A4($s1)
        ori     $t1, $s1, 0x0400
        sw      $t1, 0x3A8($s1)
        li      $t1, 16
        sw      $t1, 0x3AC($s1)
        sw      $zero, 0x3B0($s1)
        lui     $t0, 0x001C
        lw      $t1, 0x10($t0)
        sw      $t1, 0x3B4($s1)
        # The request to the server's receive buffer, then the call.
        ori     $t1, $s1, 0x2000
        sw      $t1, 0x200($s1)
        lw      $t1, 0x14($t0)
        sw      $t1, 0x204($s1)
        lw      $t1, 12($s0)
        sw      $t1, 0x208($s1)
        sw      $zero, 0x20C($s1)
        ori     $t1, $s1, 0x0380
        sw      $t1, 0x210($s1)
        sw      $zero, 0x214($s1)
        li      $t1, 56
        sw      $t1, 0x218($s1)
        sw      $zero, 0x21C($s1)
        ori     $a0, $s1, 0x0200
        li      $a1, 2
        jal     SfTransact
        li      $a2, 1
        # The reply's first word, kept and logged; then the extra word.
        lw      $a0, 0x400($s1)
        lw      $t1, 24($s0)
        jal     SvLog
        sw      $a0, 0($t1)
        lw      $t1, 28($s0)
        beq     $t1, $zero, 3f
        nop
        jal     SvLog
        lw      $a0, 0($t1)
3:      ld      $s1, 16($sp)
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 32
END SvStep

# Before the SIF range: the handler, the semaphore and the receive address as SfDemo makes them,
# the module loaded, and the handler taken away again (SfDemo adds its own).
FUNCTION SvLoadModule, 0x200
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        lui     $s0, 0x001C
        li      $t1, 4
        sw      $t1, 0x24($s0)
        sw      $zero, 0x28($s0)
        addiu   $a0, $s0, 0x20
        SYS     64
        sw      $v0, 4($s0)
        li      $a0, 5
        lui     $a1, 0x0014
        ori     $a1, $a1, 0x00C0
        move    $a2, $zero
        move    $a3, $zero
        SYS     18
        lui     $t0, 0x001F
        sw      $v0, 8($t0)
        li      $a0, 5
        SYS     22
        # The receive address, 20 bytes at +0x300 of this range's data; no answer comes.
        lui     $t0, 0x001F
        li      $t1, 20
        sw      $t1, 0x300($t0)
        sw      $zero, 0x304($t0)
        lui     $t1, 0x8000
        sw      $t1, 0x308($t0)
        sw      $zero, 0x30C($t0)
        ori     $t1, $s0, 0x0800
        sw      $t1, 0x310($t0)
        ori     $t1, $t0, 0x0300
        sw      $t1, 0x200($t0)
        sw      $zero, 0x204($t0)
        li      $t1, 20
        sw      $t1, 0x208($t0)
        sw      $zero, 0x20C($t0)
        ori     $a0, $t0, 0x0200
        li      $a1, 1
        SYS     119
        lui     $a0, %hi(SvLoadStep)
        jal     SvStep
        addiu   $a0, $a0, %lo(SvLoadStep)
        li      $a0, 5
        lui     $t0, 0x001F
        lw      $a1, 8($t0)
        SYS     19
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END SvLoadModule

# The steps of SvSteps in turn, then whether file I/O signalled its semaphore (0 when it did).
FUNCTION SvDemo, 0x300
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        # The SIF range's handler logs these calls' packets too: its log is put back at the end.
        lui     $t0, 0x001C
        lw      $t1, 0($t0)
        lui     $t0, 0x001F
        sw      $t1, 0x14($t0)
        lui     $t0, 0x001F
        li      $t1, 4
        sw      $t1, 0x24($t0)
        sw      $zero, 0x28($t0)
        addiu   $a0, $t0, 0x20
        SYS     64
        lui     $t0, 0x001F
        sw      $v0, 4($t0)
        lui     $s0, %hi(SvSteps)
        addiu   $s0, $s0, %lo(SvSteps)
1:      lw      $t0, 0($s0)
        beq     $t0, $zero, 2f
        nop
        jal     SvStep
        move    $a0, $s0
        b       1b
        addiu   $s0, $s0, 32
2:      lui     $t0, 0x001F
        lw      $a0, 4($t0)
        SYS     69
        jal     SvLog
        slti    $a0, $v0, 0
        lui     $t0, 0x001F
        lw      $t1, 0x14($t0)
        lui     $t0, 0x001C
        sw      $t1, 0($t0)
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END SvDemo

# The expected logs, 0x80 bytes apart: with a memory card, without one (the card answers -10,
# and -4 for descriptors never opened), and where no host server answers at all (zeros).
DATA SvLogs, 0x800
        .word   25
        .word   1, 1, 1, 0x18110A03, 1, 0x30444301, 1, 5000, ANY, 0, 2, 0x30303832, 1
        .word   -1, 0, 8, 0, 3, 0, 8, 0x5332534B, 0, 0, 0, 0
        .balign 0x80
        .word   25
        .word   1, 1, 1, 0x18110A03, 1, 0x30444301, 1, 5000, ANY, 0, 2, 0x30303832, 1
        .word   -10, -10, -4, 0, -10, -10, -4, ANY, 0, -10, -10, 0
        .balign 0x80
        .word   25
        .word   0, 0, 0, ANY, 0, ANY, 0, ANY, 0, 0, 0, 0, 0
        .word   0, 0, 0, 0, 0, 0, 0, ANY, 0, 0, 0, 1
END SvLogs

        .macro  STEP server, procedure, request, size, patch, source, save, extra
        .word   \server, \procedure, \request, \size, \patch, \source, \save, \extra
        .endm

DATA SvLoadStep, 0xA00
        STEP    0x80000006, 0, SvLoadRequest, 264, -1, 0, B + 0xC, 0
END SvLoadStep

DATA SvSteps, 0xA80
        STEP    0x80000001, 0, SvOpenRequest, 48, 0, B + 0x4, B + 0xC, 0
        STEP    0x80000001, 2, SvReadRequest, 24, 12, B + 0x800, B + 0xC, B + 0x900
        STEP    0x80000595, 1, SvSectorRequest, 20, -1, 0, B + 0xC, B + 0xA00
        STEP    0x80000597, 0, SvSearchRequest, 296, -1, 0, B + 0xC, B + 0x1404
        STEP    0x80000003, 1, SvAllocRequest, 4, -1, 0, B + 0x10, 0
        STEP    0x80000003, 3, SvHeapLoadRequest, 28, 0, B + 0x10, B + 0xC, 0
        STEP    0x80000006, 6, SvModuleRequest, 8, 0, B + 0x10, B + 0xC, 0
        STEP    0x80000006, 255, SvWordRequest, 4, -1, 0, B + 0xC, 0
        STEP    0x80000006, 9, SvNameRequest, 20, -1, 0, B + 0xC, 0
        STEP    0x80000400, 1, SvCardInfoRequest, 32, -1, 0, B + 0xC, 0
        STEP    0x80000400, 2, SvCardCreateRequest, 40, -1, 0, B + 0xC, 0
        STEP    0x80000400, 6, SvCardWriteRequest, 40, -1, 0, B + 0xC, 0
        STEP    0x80000400, 3, SvWordRequest, 4, -1, 0, B + 0xC, 0
        STEP    0x80000400, 13, SvCardListRequest, 32, -1, 0, B + 0xC, 0
        STEP    0x80000400, 2, SvCardOpenRequest, 40, -1, 0, B + 0xC, 0
        STEP    0x80000400, 5, SvCardReadRequest, 32, -1, 0, B + 0xC, B + 0x1A00
        STEP    0x80000400, 3, SvWordRequest, 4, -1, 0, B + 0xC, 0
        STEP    0x80000400, 15, SvCardDeleteRequest, 40, -1, 0, B + 0xC, 0
        STEP    0x80000400, 15, SvCardFolderRequest, 32, -1, 0, B + 0xC, 0
        .word   0
END SvSteps

# The request templates.
DATA SvLoadRequest, 0x1000
        .word   0, 0
        .asciz  "cdrom0:\\TITLEIOP.IRX;1"
        .org    0x1000 + 264
END SvLoadRequest

DATA SvOpenRequest, 0x1200
        .word   0, B + 0x800, 0, 0, 0
        .asciz  "cdrom0:\\DATA\\TITLE.DAT;1"
        .org    0x1200 + 48
END SvOpenRequest

DATA SvReadRequest, 0x1240
        .word   0, B + 0x800, 0, 0, B + 0x900, 16
END SvReadRequest

DATA SvSectorRequest, 0x1280
        .word   16, 1, B + 0xA00, 0, 0
END SvSectorRequest

DATA SvSearchRequest, 0x1300
        .space  36
        .asciz  "\\DATA\\TITLE.DAT;1"
        .org    0x1300 + 292
        .word   B + 0x1400
END SvSearchRequest

DATA SvAllocRequest, 0x1440
        .word   8192
END SvAllocRequest

DATA SvHeapLoadRequest, 0x1480
        .word   0
        .asciz  "cdrom0:\\TITLEIOP.IRX;1"
        .org    0x1480 + 28
END SvHeapLoadRequest

DATA SvModuleRequest, 0x14C0
        .word   0, 0
END SvModuleRequest

DATA SvWordRequest, 0x1500
        .word   0
END SvWordRequest

DATA SvNameRequest, 0x1540
        .word   0, 0
        .asciz  "TITLEIOP"
        .org    0x1540 + 20
END SvNameRequest

DATA SvCardInfoRequest, 0x1580
        .word   0, 0, 0, 0, 0, 0, 0, B + 0x1800
END SvCardInfoRequest

DATA SvCardCreateRequest, 0x15C0
        .word   0, 0, 0x202, 0, 0
        .asciz  "/KS2TEST/SAVE.DAT"
        .org    0x15C0 + 40
END SvCardCreateRequest

DATA SvCardWriteRequest, 0x1600
        .word   0, 0, 0, 0, 0, 8, 0, 0
        .ascii  "KS2SAVE!"
END SvCardWriteRequest

DATA SvCardListRequest, 0x1640
        .word   0, 0, 0, 4, B + 0x1900
        .asciz  "/KS2TEST/*"
        .org    0x1640 + 32
END SvCardListRequest

DATA SvCardOpenRequest, 0x1680
        .word   0, 0, 1, 0, 0
        .asciz  "/KS2TEST/SAVE.DAT"
        .org    0x1680 + 40
END SvCardOpenRequest

DATA SvCardReadRequest, 0x16C0
        .word   0, 0, 0, 8, 0, 0, B + 0x1A00, 0
END SvCardReadRequest

DATA SvCardDeleteRequest, 0x1700
        .word   0, 0, 0, 0, 0
        .asciz  "/KS2TEST/SAVE.DAT"
        .org    0x1700 + 40
END SvCardDeleteRequest

DATA SvCardFolderRequest, 0x1740
        .word   0, 0, 0, 0, 0
        .asciz  "/KS2TEST"
        .org    0x1740 + 32
END SvCardFolderRequest

        BSS_SECTION services
        .space  0x2200
