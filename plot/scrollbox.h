#pragma once

class PlotModel;
class QScrollArea;

/// Sets up the box that shows the canvas: black, sunken border, scroll bars
/// as needed, a horizontal page of nine tenths of the visible width and an
/// arrow step of a tenth of a page (both rounded down, kept so on resizes),
/// the view following the thumb while it is dragged.
void configureScrollBox(QScrollArea *box);

/// The automatic scroll after a reading: moves the view so the newest sample
/// lies PlotModel::ScrollLead - TimeStep px right of its left edge, as far as
/// the box's range allows.
void scrollToTarget(QScrollArea *box, const PlotModel &model);
