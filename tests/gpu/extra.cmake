# The GPU suite's own probe shaders, and what its vector-unit arithmetic oracles need.
ks2_embed_shaders(test_gpu ${CMAKE_CURRENT_LIST_DIR}/shaders TestShaders
                  "vu_probe|vu_probe.comp|comp|" "vu_probe_exact|vu_probe.comp|comp|EXACT_PRODUCT"
                  "mesh_chars_probe|mesh_probe.comp|comp|CHARS"
                  "mesh_chars_probe_exact|mesh_probe.comp|comp|CHARS,EXACT_PRODUCT"
                  "mesh_rw_probe|mesh_probe.comp|comp|RW"
                  "mesh_rw_probe_exact|mesh_probe.comp|comp|RW,EXACT_PRODUCT"
                  "mesh_chars_probe_generated|mesh_probe.comp|comp|CHARS,GENERATED"
                  "mesh_chars_probe_exact_generated|mesh_probe.comp|comp|CHARS,EXACT_PRODUCT,GENERATED"
                  "mesh_rw_probe_generated|mesh_probe.comp|comp|RW,GENERATED"
                  "mesh_rw_probe_exact_generated|mesh_probe.comp|comp|RW,EXACT_PRODUCT,GENERATED"
                  "mesh_room_probe_generated|mesh_probe.comp|comp|ROOM,GENERATED"
                  "mesh_room_probe_exact_generated|mesh_probe.comp|comp|ROOM,EXACT_PRODUCT,GENERATED")
target_link_libraries(test_gpu PRIVATE mpfr)
# The host oracle of round-toward-zero arithmetic changes the rounding mode at run time.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/vu_arithmetic_test.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/mesh_vertex_shaders_test.cpp PROPERTIES
                            COMPILE_OPTIONS "-frounding-math;-ffp-contract=off")
