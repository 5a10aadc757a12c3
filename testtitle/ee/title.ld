/* The boot executable of the test title. Each helper range has its own input sections, placed at
   fixed addresses so that the hand-written translations and the code in guest memory agree. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
  . = 0x00100000;
  .text 0x00100000 :
  {
    . = 0x00000; KEEP(*(.title.guestcore))
    . = 0x10000; KEEP(*(.title.kernel))
    . = 0x20000; KEEP(*(.title.arith))
    . = 0x30000; KEEP(*(.title.start))
    . = 0x40000; KEEP(*(.title.iop))
    . = 0x50000; KEEP(*(.title.vif))
    . = 0x58000; KEEP(*(.title.dma))
    . = 0x5C000; KEEP(*(.title.ipu))
    . = 0x60000; KEEP(*(.title.gs))
    . = 0x68000; KEEP(*(.title.effect))
    . = 0x70000; KEEP(*(.title.services))
    . = 0x78000; KEEP(*(.title.sound))
    . = 0x80000;
  }
  .bss 0x00180000 (NOLOAD) :
  {
    . = 0x00000; KEEP(*(.title.guestcore.bss))
    . = 0x10000; KEEP(*(.title.kernel.bss))
    . = 0x20000; KEEP(*(.title.arith.bss))
    . = 0x30000; KEEP(*(.title.start.bss))
    . = 0x40000; KEEP(*(.title.iop.bss))
    . = 0x60000; KEEP(*(.title.gs.bss))
    . = 0x70000; KEEP(*(.title.services.bss))
    . = 0x78000; KEEP(*(.title.sound.bss))
    . = 0x80000;
  }
  /* The movie range: its own loaded segment, far above the other ranges' buffers. */
  .movie 0x01000000 : { KEEP(*(.title.movie)) }
  .movie.bss 0x01010000 (NOLOAD) : { KEEP(*(.title.movie.bss)) }
  /* The frame loop range: a loaded segment of its own above the movie's. */
  .frame 0x01040000 : { KEEP(*(.title.frame)) }
  .frame.bss 0x01050000 (NOLOAD) : { KEEP(*(.title.frame.bss)) }
  /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
