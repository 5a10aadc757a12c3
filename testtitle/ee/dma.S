# DMA range: sends the VIF range's stream (VifTitleStream) to VU1 through a VIF1 DMA chain of
# cnt, call, ref, ret, ref and end tags, then checks the channel's registers and the result the
# microprogram stored in VU1 data memory. The hand-written translation in
# testtitle/dma_functions.cpp uses the same addresses (0x00158000 + offset).

#include "title.inc"

        CODE_SECTION dma

# v0 = 0 when D1_CHCR, D1_TADR, D1_ASR0 and VU1's two result words read as expected, else 0x2000.
FUNCTION DmDemo, 0x000
        lui     $t0, 0x1000             # the VIF1 channel
        ori     $t0, $t0, 0x9000
        sw      $zero, 0x20($t0)        # D1_QWC: nothing pending
        lui     $t1, %hi(DmChain)
        addiu   $t1, $t1, %lo(DmChain)
        sw      $t1, 0x30($t0)          # D1_TADR
        li      $t1, 0x105              # from memory, chain mode, STR
        sw      $t1, 0($t0)
        lw      $t1, 0($t0)             # STR clear, the end tag's ID in the upper half
        lui     $t2, 0x7000
        ori     $t2, $t2, 0x0005
        xor     $t3, $t1, $t2
        lw      $t1, 0x30($t0)          # TADR stays at the end tag
        lui     $t2, %hi(DmChain + 0x30)
        addiu   $t2, $t2, %lo(DmChain + 0x30)
        xor     $t1, $t1, $t2
        or      $t3, $t3, $t1
        lw      $t1, 0x40($t0)          # ASR0: the call's return address
        lui     $t2, %hi(DmChain + 0x20)
        addiu   $t2, $t2, %lo(DmChain + 0x20)
        xor     $t1, $t1, $t2
        or      $t3, $t3, $t1
        lui     $t0, 0x1100             # VU1 data memory, quadword 0x23
        ori     $t0, $t0, 0xC230
        lw      $t1, 0($t0)             # x: 1 * 0.5 + 10
        lui     $t2, 0x4128
        xor     $t1, $t1, $t2
        or      $t3, $t3, $t1
        lw      $t1, 12($t0)            # w: 4 * 10 + 1
        lui     $t2, 0x4224
        xor     $t1, $t1, $t2
        or      $t3, $t3, $t1
        sltu    $v0, $zero, $t3
        jr      $ra
        sll     $v0, $v0, 13
END DmDemo

# The chain. The stream's two halves go through a call to a subchain and a ref after it.
DATA DmChain, 0x400
        .word   0x10000000, 0, 0, 0                     # cnt 0
        .word   0x50000000, DmChain + 0x40, 0, 0        # call the subchain
        .word   0x30000008, VifTitleStream + 0x80, 0, 0 # ref: the stream's second half
        .word   0x70000000, 0, 0, 0                     # end
        .word   0x30000008, VifTitleStream, 0, 0        # ref: the stream's first half
        .word   0x60000000, 0, 0, 0                     # ret
END DmChain
