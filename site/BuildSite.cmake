# Builds the served sample site (cmake -P): SRC = site/, DATA = data/,
# DST = the output folder, PACK = talvo-pack, MODULES = the folder of the
# sample module packages (<name>.tma; optional), SIGNKEY = the private update
# key the check page is signed with (optional; without it the page stays
# unsigned and clients refuse it).
#
# Skins:   bin/skins/<name>.tsa, <name>-preview.bmp (the skin's own preview),
#          <name>.txt (its copyright, artist, description and home page) and
#          skins.dat lines "Name|<name>.tsa|<name>-preview.bmp|<name>.txt".
# Avatars: bin/avatars/<name>.taa, <name>-preview.bmp (its first idle frame)
#          and avatars.dat lines "Name|<name>-preview.bmp|<name>.taa".
# <name> is the folder's name in lower case: the client asks for an avatar's
# archive as <name in lower case>.taa. Both hosts carry the packages, so the
# catalogue pages' links work from either.
foreach(v SRC DATA DST PACK)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "BuildSite.cmake needs -D${v}=...")
  endif()
endforeach()

set(crlf "\r\n")
file(REMOVE_RECURSE ${DST}/www ${DST}/www-de)
file(COPY ${SRC}/www ${SRC}/www-de DESTINATION ${DST})
file(MAKE_DIRECTORY ${DST}/www/bin/skins ${DST}/www/bin/avatars)

function(pack folder archive)
  execute_process(COMMAND ${PACK} ${folder} ${archive} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "talvo-pack ${folder}: ${err}")
  endif()
endfunction()

# <section>/<key> of an INI-style description (keys as written).
function(ini_value file section key out)
  file(STRINGS ${file} lines)
  set(current "")
  set(value "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "\r$" "" line "${line}")
    if(line MATCHES "^\\[(.*)\\]$")
      set(current "${CMAKE_MATCH_1}")
    elseif(current STREQUAL section AND line MATCHES "^${key}=(.*)$")
      set(value "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(row kind name archive preview out)
  set(${out} "<tr><td><img src=\"/bin/${kind}/${preview}\" alt=\"\"> ${name}</td><td><a href=\"/bin/${kind}/${archive}\">${archive}</a></td></tr>\n" PARENT_SCOPE)
endfunction()

set(skins_dat "")
set(skins_rows "")
file(GLOB skins LIST_DIRECTORIES true ${DATA}/skins/*)
list(SORT skins)
foreach(dir IN LISTS skins)
  get_filename_component(name ${dir} NAME)
  if(NOT IS_DIRECTORY ${dir} OR NOT EXISTS ${dir}/${name}.tsi)
    continue()
  endif()
  string(TOLOWER ${name} lower)
  set(out ${DST}/www/bin/skins)
  pack(${dir} ${out}/${lower}.tsa)
  ini_value(${dir}/${name}.tsi Preview Small small)
  set(preview "")
  if(small AND EXISTS ${dir}/${small})
    set(preview ${lower}-preview.bmp)
    file(COPY_FILE ${dir}/${small} ${out}/${preview})
  endif()
  foreach(k Copyright Artist Description Homepage)
    ini_value(${dir}/${name}.tsi Info ${k} ${k})
  endforeach()
  file(WRITE ${out}/${lower}.txt "${Copyright} ${Artist}${crlf}${Description}${crlf}${Homepage}${crlf}")
  string(APPEND skins_dat "${name}|${lower}.tsa|${preview}|${lower}.txt${crlf}")
  row(skins ${name} ${lower}.tsa "${preview}" r)
  string(APPEND skins_rows "${r}")
endforeach()
file(WRITE ${DST}/www/bin/skins/skins.dat "${skins_dat}")

set(avatars_dat "")
set(avatars_rows "")
file(GLOB avatars LIST_DIRECTORIES true ${DATA}/avatar/*)
list(SORT avatars)
foreach(dir IN LISTS avatars)
  get_filename_component(name ${dir} NAME)
  if(NOT IS_DIRECTORY ${dir} OR NOT EXISTS ${dir}/${name}.tai)
    continue()
  endif()
  string(TOLOWER ${name} lower)
  set(out ${DST}/www/bin/avatars)
  pack(${dir} ${out}/${lower}.taa)
  set(preview "")
  if(EXISTS ${dir}/idle01.bmp)
    set(preview ${lower}-preview.bmp)
    file(COPY_FILE ${dir}/idle01.bmp ${out}/${preview})
  endif()
  string(APPEND avatars_dat "${name}|${preview}|${lower}.taa${crlf}")
  row(avatars ${name} ${lower}.taa "${preview}" r)
  string(APPEND avatars_rows "${r}")
endforeach()
file(WRITE ${DST}/www/bin/avatars/avatars.dat "${avatars_dat}")

# Modules: bin/modules/<name>.tma, the sample modules' packages as built.
set(modules_rows "")
if(DEFINED MODULES AND IS_DIRECTORY ${MODULES})
  file(MAKE_DIRECTORY ${DST}/www/bin/modules)
  file(GLOB packages ${MODULES}/*.tma)
  list(SORT packages)
  foreach(tma IN LISTS packages)
    get_filename_component(file ${tma} NAME)
    get_filename_component(name ${tma} NAME_WE)
    file(COPY_FILE ${tma} ${DST}/www/bin/modules/${file})
    string(SUBSTRING ${name} 0 1 first)
    string(SUBSTRING ${name} 1 -1 rest)
    string(TOUPPER ${first} first)
    set(modules_rows "${modules_rows}<tr><td>${first}${rest}</td><td><a href=\"/bin/modules/${file}\">${file}</a></td></tr>\n")
  endforeach()
endif()

# The check page: signed for the installer published beside it and the
# program archive, when the site has one. Without an archive it carries the
# SHA-256 of an empty file, which no program archive has, so an installer
# started from it installs nothing.
if(SIGNKEY)
  set(setup ${DST}/www/bin/setup)
  if(EXISTS ${setup}/talvo-linux.tar.gz)
    set(archive --archive ${setup}/talvo-linux.tar.gz)
  else()
    string(SHA256 nothing "")
    set(archive --archive-sha256 ${nothing})
  endif()
  execute_process(COMMAND ${PACK} --sign ${DST}/www/check.html --key ${SIGNKEY}
                          --installer ${setup}/talvo-setup.sh ${archive}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "talvo-pack --sign check.html: ${err}")
  endif()
endif()

file(COPY ${DST}/www/bin DESTINATION ${DST}/www-de)
foreach(host www www-de)
  foreach(page skins avatars modules)
    set(f ${DST}/${host}/inline/${page}.shtml)
    file(READ ${f} text)
    string(REPLACE "<!-- catalogue rows -->\n" "${${page}_rows}" text "${text}")
    string(REPLACE "<!-- catalogue rows -->" "${${page}_rows}" text "${text}")
    file(WRITE ${f} "${text}")
  endforeach()
endforeach()
