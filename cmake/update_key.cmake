# The key the self-updater checks every package against, fixed when the program is built: the Base64
# of a minisign public-key file (`base64 -w0 quillbox-updater.pub`). The default has no secret half
# anywhere, so a build that keeps it can never be updated; a release is built with its own key.
# The nested build of tests/update_key reads this file too, so the test checks this very step.
set(quillbox_default_update_pubkey
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRkZBNUEyNjQ5MUY1RjY2MApSV1JnOXZXUlpLS2wvMElhUTJYb1VZVDdaNVhES2tmQTB2NjJ3VFBmbUd5MU9OZnhSOHlFc2hHUAo=")
set(QUILLBOX_UPDATE_PUBKEY "${quillbox_default_update_pubkey}"
  CACHE STRING "Base64 of the minisign public-key file that update packages must be signed with")

# Decodes `text` (strict, padded Base64 as the updater reads it) into `out_file`; false when it is not.
function(quillbox_base64_decode text out_file result)
  string(LENGTH "${text}" length)
  math(EXPR remainder "${length} % 4")
  if(length EQUAL 0 OR NOT remainder EQUAL 0 OR NOT text MATCHES "^[A-Za-z0-9+/]+=?=?$")
    set(${result} FALSE PARENT_SCOPE)
    return()
  endif()
  file(WRITE ${out_file}.b64 "${text}")
  execute_process(COMMAND base64 -d INPUT_FILE ${out_file}.b64 OUTPUT_FILE ${out_file}
                  RESULT_VARIABLE failed ERROR_QUIET)
  file(REMOVE ${out_file}.b64)
  if(failed)
    set(${result} FALSE PARENT_SCOPE)
  else()
    set(${result} TRUE PARENT_SCOPE)
  endif()
endfunction()

# Sets `key_id` to the key id (as minisign prints it) of the public-key file whose Base64 is `pubkey`,
# or stops the configuration with what is wrong with it.
function(quillbox_update_key_id pubkey key_id)
  set(problem "")
  set(scratch ${CMAKE_BINARY_DIR}/CMakeFiles/update-key)
  quillbox_base64_decode("${pubkey}" ${scratch}.pub decoded)
  if(NOT decoded)
    set(problem "it is not one line of padded standard Base64")
  else()
    # The second line, as the updater splits the file.
    file(READ ${scratch}.pub text)
    string(FIND "${text}" "\n" end)
    if(end EQUAL -1)
      set(problem "the decoded file has no key line")
    else()
      math(EXPR start "${end} + 1")
      string(SUBSTRING "${text}" ${start} -1 key_line)
      string(FIND "${key_line}" "\n" end)
      string(SUBSTRING "${key_line}" 0 ${end} key_line)
      string(REGEX REPLACE "\r$" "" key_line "${key_line}")
      quillbox_base64_decode("${key_line}" ${scratch}.key decoded)
      if(NOT decoded)
        set(problem "the key line of the decoded file is not Base64")
      else()
        file(READ ${scratch}.key key HEX)
        string(LENGTH "${key}" key_length)
        string(SUBSTRING "${key}" 0 4 algorithm)
        if(NOT key_length EQUAL 84 OR NOT algorithm STREQUAL "4564")  # 42 bytes starting "Ed"
          set(problem "the key line does not hold an Ed25519 minisign public key (a secret key or a signature?)")
        endif()
      endif()
    endif()
  endif()
  file(REMOVE ${scratch}.pub ${scratch}.key)
  if(problem)
    message(FATAL_ERROR "QUILLBOX_UPDATE_PUBKEY must be the Base64 of a minisign public-key file "
                        "(base64 -w0 quillbox-updater.pub), but ${problem}.")
  endif()
  # Bytes 2-9 hold the id, least significant byte first.
  set(id "")
  foreach(offset RANGE 18 4 -2)
    string(SUBSTRING "${key}" ${offset} 2 byte)
    string(APPEND id "${byte}")
  endforeach()
  string(TOUPPER "${id}" id)
  set(${key_id} ${id} PARENT_SCOPE)
endfunction()

quillbox_update_key_id("${QUILLBOX_UPDATE_PUBKEY}" QUILLBOX_UPDATE_KEY_ID)
if(QUILLBOX_UPDATE_PUBKEY STREQUAL quillbox_default_update_pubkey)
  message(STATUS "Update key: minisign key id ${QUILLBOX_UPDATE_KEY_ID}, the repository's default, whose secret "
                 "key exists nowhere: this build can never be updated (see README.md, Publishing a release)")
else()
  message(STATUS "Update key: minisign key id ${QUILLBOX_UPDATE_KEY_ID}")
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/update_key.hpp CONTENT [[#pragma once
// Written by CMake from QUILLBOX_UPDATE_PUBKEY: the update key, minisign key id @QUILLBOX_UPDATE_KEY_ID@.
#include <string_view>

namespace quillbox::config {
inline constexpr std::string_view update_pubkey = "@QUILLBOX_UPDATE_PUBKEY@";
}
]])
