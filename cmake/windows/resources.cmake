# The executable's resources. The version record is generated from the
# project's version, so the file properties Windows shows always agree with
# the version the program reports.
set(quorveen_rc_dir ${PROJECT_BINARY_DIR}/generated/assets)
configure_file(${PROJECT_SOURCE_DIR}/assets/version.rc.in ${quorveen_rc_dir}/version.rc @ONLY)

add_library(quorveen_resources OBJECT ${PROJECT_SOURCE_DIR}/assets/quorveen.rc)
target_include_directories(quorveen_resources PRIVATE ${quorveen_rc_dir})
# windres reports no dependencies of its own.
set_source_files_properties(${PROJECT_SOURCE_DIR}/assets/quorveen.rc PROPERTIES
  OBJECT_DEPENDS ${quorveen_rc_dir}/version.rc)
