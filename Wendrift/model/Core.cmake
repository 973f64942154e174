# AppModel: state, initializer, tabs, trash, launch jobs.
