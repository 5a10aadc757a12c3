#pragma once

namespace ks2 {

// The CONTROLS rows' current option index and their set functions (choice index in).
int ControllerLayoutRow();
void SetControllerLayoutRow(int choice);
int InvertLookYRow();
void SetInvertLookYRow(int choice);
int MouseCameraRow();
void SetMouseCameraRow(int choice);
int MouseSensitivityRow();
void SetMouseSensitivityRow(int choice);
int InvertMouseYRow();
void SetInvertMouseYRow(int choice);

}  // namespace ks2
