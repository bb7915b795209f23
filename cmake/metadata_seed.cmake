# The organization document's built-in seed: src/metadata_seed.json becomes a string literal
# that src/metadata.cpp includes.
set(QUILLBOX_METADATA_SEED ${CMAKE_SOURCE_DIR}/src/metadata_seed.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUILLBOX_METADATA_SEED})
file(READ ${QUILLBOX_METADATA_SEED} QUILLBOX_METADATA_SEED_TEXT)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/metadata_seed.inc
  CONTENT "R\"quillbox_seed(@QUILLBOX_METADATA_SEED_TEXT@)quillbox_seed\"\n" @ONLY)
