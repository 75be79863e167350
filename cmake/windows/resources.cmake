# The executable's resources. The version record is generated from the
# project's version, so the file properties Windows shows always agree with
# the version the program reports.
set(quorveen_rc_dir ${PROJECT_BINARY_DIR}/generated/assets)
configure_file(${PROJECT_SOURCE_DIR}/assets/version.rc.in ${quorveen_rc_dir}/version.rc @ONLY)

# The icon resource is the program's icon picture reduced to 16 colours with a
# transparency mask, converted at build time so it always shows the current picture.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(quorveen_ico ${quorveen_rc_dir}/quorveen.ico)
add_custom_command(OUTPUT ${quorveen_ico}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/assets/icon_formats.py ico
          ${PROJECT_SOURCE_DIR}/assets/icon.png ${quorveen_ico}
  DEPENDS ${PROJECT_SOURCE_DIR}/assets/icon_formats.py ${PROJECT_SOURCE_DIR}/assets/icon.png
  VERBATIM)

# The manifest is written by hand: what Windows is told about the program
# (the systems it is made for, long paths, UTF-8, DPI, no elevation).
set(quorveen_manifest ${PROJECT_SOURCE_DIR}/assets/quorveen.exe.manifest)

add_library(quorveen_resources OBJECT ${PROJECT_SOURCE_DIR}/assets/quorveen.rc)
# windres looks for the files that the .rc names in its include directories too.
target_include_directories(quorveen_resources PRIVATE ${quorveen_rc_dir} ${PROJECT_SOURCE_DIR}/assets)
# windres reports no dependencies of its own.
set_source_files_properties(${PROJECT_SOURCE_DIR}/assets/quorveen.rc PROPERTIES
  OBJECT_DEPENDS "${quorveen_rc_dir}/version.rc;${quorveen_ico};${quorveen_manifest}")
