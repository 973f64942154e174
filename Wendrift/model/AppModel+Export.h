#pragma once

namespace Wendrift {

class AppModel;

// Makes the export service over the model's documents, results engines and tabs; once, from the
// initializer, after the document store and the results service.
void createExportServices(AppModel& model);

}  // namespace Wendrift
