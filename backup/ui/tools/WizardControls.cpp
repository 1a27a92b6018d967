#include "backup/ui/tools/WizardControls.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QString>

QLabel* makeWizardLabel(QWidget* parent, const char* name, const char* caption, bool bold)
{
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

QPushButton* makeWizardButton(QWidget* parent, const char* name, const char* caption)
{
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}
