#pragma once

namespace Wendrift {

// Marks the text widgets that edit notebook cells (the SQL editor, the Markdown editor), so that a
// click in the notebook leaves their focus alone while it clears that of any other text field.
class NotebookCellEditorText {
 public:
  virtual ~NotebookCellEditorText() = default;
};

}  // namespace Wendrift
