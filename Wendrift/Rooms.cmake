# The rooms of the application, each a library linking exactly the rooms it includes
# (cmake/WendriftRooms.cmake), in the layers of docs/architecture.md from the bottom up. A room
# uses only rooms above it in this file; scripts/check-includes.py checks every include against
# these lines.

# records
wendrift_room(records)

# engines
wendrift_room(database USES records)
wendrift_room(platform)
wendrift_room(store USES records)
wendrift_room(results USES database records)
wendrift_room(schema USES database records)

# services
wendrift_room(account USES database)
wendrift_room(ui/theme USES records)
wendrift_room(activity USES records store)
wendrift_room(query USES records)
wendrift_room(documents/run USES activity database query records results store)
wendrift_room(documents/versions USES documents/run records store)
wendrift_room(documents USES documents/run documents/versions query records results store)
wendrift_room(mcp USES documents documents/run records store)
wendrift_room(settings USES database records store)
wendrift_room(notifications USES platform records settings)
wendrift_room(parameters USES activity database documents documents/run records results store)
wendrift_room(assistant
  USES activity database documents documents/run documents/versions mcp notifications parameters query records results
    schema store)
wendrift_room(database/service USES database records settings store)
wendrift_room(editor/find)
wendrift_room(export USES documents platform records results)
wendrift_room(store/service USES documents records store)
wendrift_room(backup USES documents export platform records store store/service)
wendrift_room(documents/viewstate USES store)
wendrift_room(results/service USES documents records results settings store)
wendrift_room(schema/service USES activity records schema settings store)
wendrift_room(shell/windows USES store)
# Folder sync, one room with its parts: the container of record files and its folder form, the
# engine that passes rows between the store and a container, and the service over them.
wendrift_room(sync/folder USES platform)
wendrift_room(sync/engine USES records store sync/folder)
wendrift_room(sync USES platform store sync/engine sync/folder)

# model
wendrift_room(model
  USES account activity assistant backup database database/service documents documents/run
    documents/viewstate
    editor/find export mcp notifications parameters platform records results results/service schema
    schema/service settings shell/windows store store/service sync ui/theme)

# views
wendrift_room(ui USES platform ui/theme)
wendrift_room(account/views USES account ui ui/theme)
wendrift_room(editor USES documents editor/find model parameters records schema ui ui/theme)
wendrift_room(parameters/views USES documents editor model parameters records ui ui/theme)
wendrift_room(connections
  USES database editor model notifications parameters/views platform records schema shell/windows ui
    ui/theme)
wendrift_room(export/views USES connections documents export model ui ui/theme)
wendrift_room(onboarding USES model records ui ui/theme)
wendrift_room(documents/chrome
  USES connections documents documents/run export export/views model onboarding parameters/views
    records results shell/windows store ui ui/theme)
wendrift_room(documents/views USES documents editor model query records results ui ui/theme)
wendrift_room(documents/versions/views
  USES assistant documents documents/chrome documents/versions documents/views model records ui ui/theme)
wendrift_room(assistant/views
  USES account assistant documents documents/chrome documents/versions documents/versions/views documents/viewstate mcp
    model notifications onboarding parameters/views records settings shell/windows store/service ui
    ui/theme)
wendrift_room(results/views
  USES documents documents/chrome editor model results results/service ui ui/theme)
wendrift_room(schema/views
  USES connections database/service documents/chrome model records schema ui ui/theme)
wendrift_room(query/views
  USES assistant assistant/views documents documents/chrome documents/versions/views documents/views
    editor model parameters/views records results results/service results/views schema/views ui
    ui/theme)
wendrift_room(activity/views
  USES activity assistant database/service documents documents/chrome editor model parameters
    query/views records results/views schema ui ui/theme)
wendrift_room(backup/views USES backup connections export model platform records ui ui/theme)
wendrift_room(documents/notebook
  USES assistant assistant/views documents documents/chrome documents/versions/views documents/views
    editor editor/find export model parameters/views query query/views records results results/service
    results/views schema/views settings ui ui/theme)
wendrift_room(mcp/views
  USES assistant connections database/service mcp model records schema schema/views settings ui
    ui/theme)
wendrift_room(notifications/views USES documents/chrome model notifications records ui ui/theme)
wendrift_room(settings/views
  USES account account/views backup connections documents/chrome mcp/views model notifications
    parameters/views records settings sync ui ui/theme)
wendrift_room(sidebar
  USES connections documents documents/chrome model notifications notifications/views onboarding
    records shell/windows store ui ui/theme)

# shell
wendrift_room(shell
  USES account activity/views assistant/views backup backup/views connections documents documents/notebook
    export export/views mcp/views model notifications onboarding parameters parameters/views
    platform query/views records results results/service schema/views settings/views shell/windows
    sidebar store ui ui/theme)
